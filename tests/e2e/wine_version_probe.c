/* Reads a program's version resource and manifest through Windows' own
 * calls (under Wine), as Explorer and the loader do:
 *
 *   wine_version_probe.exe EXE
 *       version A.B.C.D       the fixed file version (GetFileVersionInfoW)
 *       FileVersion TEXT      the US English string table's FileVersion
 *       manifest ok           CreateActCtxW took the manifest, ID 1
 *
 * Exits 1, naming the call that failed and its error, when any is missing.
 * Built with MinGW-w64: x86_64-w64-mingw32-gcc-posix -municode ... -lversion
 */
#include <windows.h>

#include <stdio.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: wine_version_probe.exe EXE\n");
        return 2;
    }
    const wchar_t *exe = argv[1];
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(exe, &handle);
    if (size == 0) {
        fprintf(stderr, "GetFileVersionInfoSizeW failed: error %lu\n", GetLastError());
        return 1;
    }
    void *info = HeapAlloc(GetProcessHeap(), 0, size);
    if (info == NULL || !GetFileVersionInfoW(exe, 0, size, info)) {
        fprintf(stderr, "GetFileVersionInfoW failed: error %lu\n", GetLastError());
        return 1;
    }
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    if (!VerQueryValueW(info, L"\\", (void **)&fixed, &length) || length < sizeof *fixed) {
        fprintf(stderr, "VerQueryValueW found no fixed file info\n");
        return 1;
    }
    printf("version %u.%u.%u.%u\n", (unsigned)HIWORD(fixed->dwFileVersionMS),
           (unsigned)LOWORD(fixed->dwFileVersionMS), (unsigned)HIWORD(fixed->dwFileVersionLS),
           (unsigned)LOWORD(fixed->dwFileVersionLS));
    wchar_t *text = NULL;
    if (!VerQueryValueW(info, L"\\StringFileInfo\\040904B0\\FileVersion", (void **)&text, &length) ||
        length == 0) {
        fprintf(stderr, "VerQueryValueW found no FileVersion string\n");
        return 1;
    }
    printf("FileVersion %ls\n", text);

    ACTCTXW context = {0};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = exe;
    context.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE activation = CreateActCtxW(&context);
    if (activation == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "CreateActCtxW refused the manifest: error %lu\n", GetLastError());
        return 1;
    }
    ReleaseActCtx(activation);
    printf("manifest ok\n");
    fflush(stdout);
    return 0;
}
