/* A preloaded stand-in for the system log, for the end-to-end tests: every line the program
 * sends to syslog is appended to the file named by TW_SYSLOG_FILE ("<priority> text"), so that
 * a test reads what a sysop's log would hold. Without the variable the lines go nowhere. */
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void put(int priority, const char* format, va_list ap) {
    const char* path = getenv("TW_SYSLOG_FILE");
    if (!path || !*path) return;
    char line[2048];
    int n = snprintf(line, sizeof line, "<%d> ", priority & 7);
    int m = vsnprintf(line + n, sizeof line - (size_t)n - 1, format, ap);
    size_t len = (size_t)n + (m < 0 ? 0 : (size_t)m < sizeof line - (size_t)n - 1 ? (size_t)m : sizeof line - (size_t)n - 2);
    line[len++] = '\n';
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t w = write(fd, line, len);
    (void)w;
    close(fd);
}

void openlog(const char* ident, int option, int facility) { (void)ident; (void)option; (void)facility; }
void closelog(void) {}
void vsyslog(int priority, const char* format, va_list ap) { put(priority, format, ap); }
void syslog(int priority, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    put(priority, format, ap);
    va_end(ap);
}
void __syslog_chk(int priority, int flag, const char* format, ...) {
    (void)flag;
    va_list ap;
    va_start(ap, format);
    put(priority, format, ap);
    va_end(ap);
}
void __vsyslog_chk(int priority, int flag, const char* format, va_list ap) {
    (void)flag;
    put(priority, format, ap);
}
