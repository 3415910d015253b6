// The capture line and the drop-file-free start used by the door kit's tests.
#include "door/support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

// Plays the caller's side of the kit: the callbacks installed as the line record output in
// kit_test, replay it on a model terminal and hand back input a test has queued. kit_test_begin
// first ends any earlier capture, then sets the kit's globals and installs the line. The pipe in
// kit_test.wake tells a poll that input waits, and the reading functions flush first so gathered
// output is counted.
kit_capture kit_test;

namespace {

int capture_send(void*, const unsigned char* data, size_t len)
{
    if (kit_test.gone)
        return -1;
    kit_test.sent.append(reinterpret_cast<const char*>(data), len);
    kit_test.sends++;
    dk_screen_feed(&kit_test.caller, data, len);
    return 0;
}

void drain_wake(void)
{
    // The pipe is non-blocking, so the read that finds it empty returns -1 and ends the loop
    // instead of hanging.
    unsigned char junk[64];
    if (kit_test.wake[0] >= 0)
        while (read(kit_test.wake[0], junk, sizeof junk) > 0) {
        }
}

long capture_receive(void*, unsigned char* buf, size_t cap)
{
    if (kit_test.gone)
        return -1;
    size_t n = std::min(cap, kit_test.input.size());
    std::memcpy(buf, kit_test.input.data(), n);
    kit_test.input.erase(0, n);
    // The pipe stays readable until the last byte is taken. With 100 bytes queued and a cap of 64,
    // the first call returns 64 and leaves it readable; the second returns 36 and drains it.
    if (kit_test.input.empty())
        drain_wake();
    return static_cast<long>(n);
}

int capture_poll_fd(void*) { return kit_test.wake[0]; }
void capture_purge(void*) {}
void capture_close(void*) {}

void set_names(void)
{
    static const char* const names[12] = {"BK", "BL", "G", "C", "R", "M",
                                          "Y", "W", "BR", "GY", "B", "F"};
    for (int i = 0; i < 12; i++)
        std::strcpy(dk_control.dk_colour_names[i], names[i]);
}

}  // namespace

void kit_test_begin(kit_test_mode mode)
{
    // Closes the previous pipe, which the pipe2 below would otherwise overwrite and leak.
    kit_test_end();
    kit_test.sent.clear();
    kit_test.sends = 0;
    kit_test.input.clear();
    kit_test.gone = 0;
    dk_screen_reset(&kit_test.caller);
    if (pipe2(kit_test.wake, O_NONBLOCK | O_CLOEXEC) != 0)
        kit_test.wake[0] = kit_test.wake[1] = -1;

    dk_kit_settings_reset();
    set_names();
    dk_kit.drop.user_ansi = mode != KIT_PLAIN;   // AVATAR wins whatever ANSI says
    dk_kit.drop.user_avatar = mode == KIT_AVATAR;
    dk_kit.drop.user_screen_length = 23;
    dk_control.user_timelimit = 60;
    dk_kit.drop.baud = 38400;
    dk_kit.drop.socket = -1;
    dk_control.dk_colour_delimiter = '`';
    dk_control.dk_colour_char = '@';
    const unsigned char box[8] = {218, 196, 191, 179, 192, 217, 0, 0};
    std::memcpy(dk_kit.out.box_chars, box, sizeof box);
    dk_kit.out.attrib = -1;
    dk_control.dk_inactivity = 0;
    dk_screen_reset(&dk_local_screen);

    dk_line line = {};
    line.name = "capture";
    line.send = capture_send;
    line.receive = capture_receive;
    line.poll_fd = capture_poll_fd;
    line.purge_output = capture_purge;
    line.close = capture_close;
    dk_line_install(line);
    dk_kit.started = 1;
}

void kit_test_end(void)
{
    dk_line_install(dk_line{});
    for (int& fd : kit_test.wake)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

void kit_test_input(const std::string& bytes)
{
    kit_test.input += bytes;
    if (!bytes.empty() && kit_test.wake[1] >= 0) {
        // One wake byte serves the whole string. If the pipe is full the write fails at once,
        // which loses nothing because the pipe is already readable.
        ssize_t r = write(kit_test.wake[1], "k", 1);
        (void)r;
    }
}

const std::string& kit_sent(void)
{
    dk_line_flush();
    return kit_test.sent;
}

int kit_sends(void)
{
    dk_line_flush();
    return kit_test.sends;
}

const dk_screen& kit_caller(void)
{
    dk_line_flush();
    return kit_test.caller;
}

void kit_test_clear_sent(void)
{
    // Without the flush, output gathered earlier would go out later and be counted as new.
    dk_line_flush();
    kit_test.sent.clear();
    kit_test.sends = 0;
}
