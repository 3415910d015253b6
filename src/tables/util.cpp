// The library's two string utilities and the day of the week of a CCYYMMDD date text.
#include <cstring>

#include "tables/tables.h"

void tb_ncpy(char* dst, const char* src, size_t n) {
    if (n == 0) return;
    size_t k = strnlen(src, n - 1);
    memcpy(dst, src, k);
    dst[k] = 0;
}

char* tb_trim(char* text) {
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
    return text;
}

// 1 Sunday .. 7 Saturday; 0 for a text that is not a date.
int tb_dow(const char* d) {
    if (!d) return 0;
    for (int i = 0; i < 8; i++) if (d[i] < '0' || d[i] > '9') return 0;
    int y = (d[0] - '0') * 1000 + (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0');
    int m = (d[4] - '0') * 10 + (d[5] - '0');
    int day = (d[6] - '0') * 10 + (d[7] - '0');
    if (m < 1 || m > 12 || day < 1 || day > 31) return 0;
    static const int off[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) y -= 1;
    int w = (y + y / 4 - y / 100 + y / 400 + off[m - 1] + day) % 7;   // 0 Sunday
    return w + 1;
}
