// The table engine's error state: the recorded error, its text, the report that shows it, the
// scope that sets them aside, and the stop on error after an open.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tables/internal.h"

static void report_stderr(const char* message) {
    fprintf(stderr, "%s\n", message);
}

static int error_code;
static char error_text[512];
static tb_report_fn report = report_stderr;

void tb_init(void) {
    error_code = 0;
    report = report_stderr;
    error_text[0] = 0;
}

tb_report_fn tb_set_report(tb_report_fn next) {
    tb_report_fn before = report;
    report = next;
    return before;
}

void tb_report(const char* message) {
    if (report) report(message);
}

int tb_error(void) { return error_code; }

void tb_error_clear(void) {
    error_code = 0;
    error_text[0] = 0;
}

tb_aside_scope::tb_aside_scope() : report_(tb_set_report(nullptr)), error_(error_code) {
    tb_error_clear();
}

tb_aside_scope::~tb_aside_scope() {
    tb_error_clear();
    error_code = error_;
    report = report_;
}

const char* tb_error_text(void) { return error_text; }

void tb_exit_test(void) {
    if (error_code < 0) exit(error_code & 0xFF);
}

namespace tbi {

int fail(int code, const char* fmt, ...) {
    if (error_code != 0) return code;   // the first fault is the one worth reading
    va_list ap;
    va_start(ap, fmt);
    char msg[400];
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    snprintf(error_text, sizeof error_text, "%s (error %d)", msg, code);
    error_code = code;
    tb_report(error_text);
    return code;
}

void warn(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char msg[400];
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    tb_report(msg);
}

// An open that fails for any reason fails as an open: the code becomes TB_ERR_OPEN, the text
// keeps the fault.
void as_open_failure(int before) {
    if (before != 0 || error_code == 0 || error_code == TB_ERR_OPEN) return;
    char* p = strrchr(error_text, '(');
    if (p) snprintf(p, sizeof error_text - size_t(p - error_text), "(error %d)", TB_ERR_OPEN);
    error_code = TB_ERR_OPEN;
}

void forget_error() { error_code = 0; }

void put_back_error(int code) { error_code = code; }

}  // namespace tbi
