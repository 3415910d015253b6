// The system log: one line a message, under the program's name and process id, with every
// control byte shown as "?" so that text from a file or a caller cannot act on a terminal.
#include "sys/sys.h"

#include <cstdarg>
#include <cstdio>
#include <syslog.h>

static const char* log_ident = "tumbleweed";
static bool log_opened = false;

void sys_log_ident(const char* ident)
{
    log_ident = ident ? ident : "tumbleweed";
    if (log_opened) {
        closelog();
        log_opened = false;
    }
}

void sys_log(sys_log_level level, const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    for (char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f)
            *p = '?';
    }
    if (!log_opened) {
        openlog(log_ident, LOG_PID, LOG_USER);
        log_opened = true;
    }
    const int prio = level == SYS_LOG_ERR ? LOG_ERR : level == SYS_LOG_WARNING ? LOG_WARNING
                     : level == SYS_LOG_NOTICE ? LOG_NOTICE : LOG_INFO;
    syslog(prio, "%s", text);
}
