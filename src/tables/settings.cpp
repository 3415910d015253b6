// The table engine's settings record and its error state: the recorded error, its text, the
// report that shows it, and the stop on error after an open.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tables/internal.h"

tb_settings tb_lib;

static char error_text[512];

static void report_stderr(const char* message) {
    fprintf(stderr, "%s\n", message);
}

void tb_init(void) {
    tb_lib.auto_open = 1;
    tb_lib.exclusive = 0;
    tb_lib.read_lock = 0;
    tb_lib.read_only = 0;
    tb_lib.lock_attempts = -1;
    tb_lib.optimize_write = 0;
    tb_lib.sync_on_flush = 0;
    tb_lib.error_code = 0;
    tb_lib.report = report_stderr;
    error_text[0] = 0;
}

int tb_error(void) { return tb_lib.error_code; }

void tb_error_clear(void) {
    tb_lib.error_code = 0;
    error_text[0] = 0;
}

const char* tb_error_text(void) { return error_text; }

void tb_exit_test(void) {
    if (tb_lib.error_code < 0) exit(tb_lib.error_code & 0xFF);
}

namespace tbi {

int fail(int code, const char* fmt, ...) {
    if (tb_lib.error_code != 0) return code;   // the first fault is the one worth reading
    va_list ap;
    va_start(ap, fmt);
    char msg[400];
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    snprintf(error_text, sizeof error_text, "%s (error %d)", msg, code);
    tb_lib.error_code = code;
    if (tb_lib.report) tb_lib.report(error_text);
    return code;
}

void warn(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char msg[400];
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (tb_lib.report) tb_lib.report(msg);
}

// An open that fails for any reason fails as an open: the code becomes TB_ERR_OPEN, the text
// keeps the fault.
void as_open_failure(int before) {
    if (before != 0 || tb_lib.error_code == 0 || tb_lib.error_code == TB_ERR_OPEN) return;
    char* p = strrchr(error_text, '(');
    if (p) snprintf(p, sizeof error_text - size_t(p - error_text), "(error %d)", TB_ERR_OPEN);
    tb_lib.error_code = TB_ERR_OPEN;
}

}  // namespace tbi
