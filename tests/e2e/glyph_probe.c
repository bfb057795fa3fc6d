/* Finds text in a screenshot glyph by glyph, as a font draws it.
 *
 *   glyph_probe find SCREEN.ppm X Y W H FONT FACE PIXELS TEXT
 *
 * renders each character of TEXT (UTF-8; spaces are skipped) from face FACE
 * of FONT at PIXELS pixels per em, antialiased, and looks for it in the
 * rectangle X Y W H of SCREEN (a binary PPM, as ImageMagick writes it) at
 * the place where the screen's darkness correlates best with the glyph's
 * coverage. Prints each character's best correlation and their mean, and
 * exits 1 unless every character reaches 0.75 and their mean 0.88.
 *
 * Measured under Wine with WenQuanYi Zen Hei: text drawn whole by Qt's
 * FreeType engine correlates 0.80 to 1.00 with the font's own rendering
 * (mean 0.93 for the Help menu, 0.92 for the instruction line); the same
 * text drawn by Windows' (Wine's) rasteriser with strokes lost, 0.62 to
 * 0.99 (mean 0.81 for the menu, 0.85 for the line). Simple characters (一,
 * 下) lose nothing either way: the mean is what tells them apart.
 *
 * Build: cc -O2 glyph_probe.c $(pkg-config --cflags --libs freetype2) -lm
 */
#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>

static const int least_glyph = 750; /* correlations, in thousandths */
static const int least_mean = 880;

static int width, height;
static unsigned char* ink; /* the screen's darkness, 0 to 255 */

static int skip_comments(FILE* f)
{
    int c;
    while ((c = fgetc(f)) == '#' || c == ' ' || c == '\n' || c == '\r' || c == '\t')
        if (c == '#')
            while ((c = fgetc(f)) != '\n' && c != EOF)
                ;
    if (c != EOF)
        ungetc(c, f);
    return 0;
}

static int read_ppm(const char* path)
{
    FILE* f = fopen(path, "rb");
    int maxval;
    if (f == NULL || fgetc(f) != 'P' || fgetc(f) != '6') {
        fprintf(stderr, "glyph_probe: %s: not a binary PPM\n", path);
        return -1;
    }
    skip_comments(f);
    if (fscanf(f, "%d", &width) != 1 || skip_comments(f) || fscanf(f, "%d", &height) != 1 ||
        skip_comments(f) || fscanf(f, "%d", &maxval) != 1 || maxval != 255) {
        fprintf(stderr, "glyph_probe: %s: unreadable PPM header\n", path);
        return -1;
    }
    fgetc(f);
    ink = malloc((size_t)width * height);
    for (long i = 0; i < (long)width * height; ++i) {
        unsigned char rgb[3];
        if (fread(rgb, 1, 3, f) != 3) {
            fprintf(stderr, "glyph_probe: %s: cut short\n", path);
            return -1;
        }
        ink[i] = 255 - (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2]) / 1000;
    }
    fclose(f);
    return 0;
}

static unsigned long next_code_point(const unsigned char** s)
{
    const unsigned char* p = *s;
    unsigned long c = *p++;
    int more = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
    if (more)
        c &= 0x3f >> more;
    while (more-- > 0 && (*p & 0xc0) == 0x80)
        c = (c << 6) | (*p++ & 0x3f);
    *s = p;
    return c;
}

int main(int argc, char** argv)
{
    if (argc != 11 || strcmp(argv[1], "find") != 0) {
        fprintf(stderr, "usage: glyph_probe find SCREEN.ppm X Y W H FONT FACE PIXELS TEXT\n");
        return 2;
    }
    if (read_ppm(argv[2]) != 0)
        return 2;
    const int rx = atoi(argv[3]), ry = atoi(argv[4]), rw = atoi(argv[5]), rh = atoi(argv[6]);
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[7], atol(argv[8]), &face) != 0 ||
        FT_Set_Pixel_Sizes(face, 0, (FT_UInt)atoi(argv[9])) != 0) {
        fprintf(stderr, "glyph_probe: %s: cannot load face %s at %s px\n", argv[7], argv[8], argv[9]);
        return 2;
    }
    int missing = 0, glyphs = 0;
    long total = 0;
    for (const unsigned char* s = (const unsigned char*)argv[10]; *s != 0;) {
        const unsigned long c = next_code_point(&s);
        const FT_UInt glyph = FT_Get_Char_Index(face, c);
        if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0 ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
            fprintf(stderr, "glyph_probe: U+%04lX: not in the font\n", c);
            return 2;
        }
        const FT_Bitmap* b = &face->glyph->bitmap;
        const int bw = (int)b->width, bh = (int)b->rows;
        if (bw == 0 || bh == 0 || c == ' ')
            continue;
        int best = -1, bx = 0, by = 0;
        for (int y = ry; y + bh <= ry + rh && y + bh <= height; ++y)
            for (int x = rx; x + bw <= rx + rw && x + bw <= width; ++x) {
                double st = 0, ss = 0, stt = 0, sss = 0, sts = 0;
                for (int j = 0; j < bh; ++j) {
                    const unsigned char* row = b->buffer + j * b->pitch;
                    const unsigned char* screen = ink + (long)(y + j) * width + x;
                    for (int i = 0; i < bw; ++i) {
                        const double t = row[i], d = screen[i];
                        st += t;
                        ss += d;
                        stt += t * t;
                        sss += d * d;
                        sts += t * d;
                    }
                }
                const double n = (double)bw * bh;
                const double vt = stt - st * st / n, vs = sss - ss * ss / n;
                const int same = vt > 0 && vs > 0 ? (int)(1000 * (sts - st * ss / n) / sqrt(vt * vs)) : 0;
                if (same > best) {
                    best = same;
                    bx = x;
                    by = y;
                }
            }
        const int found = best >= least_glyph;
        char utf8[8] = {0};
        memcpy(utf8, s - (c >= 0x10000 ? 4 : c >= 0x800 ? 3 : c >= 0x80 ? 2 : 1), c >= 0x10000 ? 4 : c >= 0x800 ? 3 : c >= 0x80 ? 2 : 1);
        printf("%s %s at %d %d: %.3f\n", found ? "found" : "missing", utf8, bx, by, best / 1000.0);
        missing += !found;
        total += best;
        ++glyphs;
    }
    const int mean = glyphs ? total / glyphs : 0;
    printf("mean %.3f over %d glyphs\n", mean / 1000.0, glyphs);
    return missing || mean < least_mean ? 1 : 0;
}
