/* What a Windows program finds of a console: the output and input code
 * pages and the input mode (QuickEdit among its flags), one line appended
 * to the file named. With a program's name as well, the console of the
 * running program by that name, as it is while that program runs. Built
 * with MinGW-w64 by windows_console.sh.
 * usage: console_probe FILE [PROGRAM.exe] */
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <tlhelp32.h>

static DWORD process_named(const char* name)
{
    DWORD found = 0;
    PROCESSENTRY32 entry;
    const HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (all == INVALID_HANDLE_VALUE)
        return 0;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(all, &entry); more && !found; more = Process32Next(all, &entry))
        if (_stricmp(entry.szExeFile, name) == 0)
            found = entry.th32ProcessID;
    CloseHandle(all);
    return found;
}

int main(int argc, char** argv)
{
    FILE* out = argc > 1 ? fopen(argv[1], "a") : NULL;
    if (out == NULL)
        return 2;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (argc > 2) {
        const DWORD pid = process_named(argv[2]);
        FreeConsole();
        if (pid == 0 || !AttachConsole(pid)) {
            fprintf(out, "no console of %s\n", argv[2]);
            fclose(out);
            return 1;
        }
        input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_EXISTING, 0, NULL);
    }
    DWORD mode = 0;
    const BOOL has_mode = GetConsoleMode(input, &mode);
    fprintf(out, "output_cp=%u input_cp=%u input_mode=%s%lx\n", GetConsoleOutputCP(), GetConsoleCP(),
            has_mode ? "" : "none:", (unsigned long)mode);
    fclose(out);
    return 0;
}
