// Test support for the door kit: a capture line that records every byte sent to the caller (and
// what a caller's terminal would show) and hands out scripted input, and a start without a drop
// file in ANSI, AVATAR or plain mode.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "door/door.h"
#include "door/kit.h"
#include "door/screen.h"

enum kit_test_mode { KIT_PLAIN, KIT_ANSI, KIT_AVATAR };

// A suite whose tests lay out visits of their own: the control record and the kit's state are
// the whole kit's, so they are given back as found to the tests that run after the suite.
class KitStateSuite : public ::testing::Test {
protected:
    static inline dk_control_t saved_control;
    static inline dk_kit_state saved_kit;
    static void SetUpTestSuite()
    {
        saved_control = dk_control;
        saved_kit = dk_kit;
    }
    static void TearDownTestSuite()
    {
        dk_control = saved_control;
        dk_kit = saved_kit;
    }
};

struct kit_capture {
    std::string sent;     // every byte the kit sent to the caller
    int sends = 0;        // how many blocks the kit sent
    dk_screen caller;     // what the caller's terminal shows, fed with `sent`
    std::string input;    // scripted bytes waiting for receive()
    int gone = 0;         // nonzero: the line reports carrier lost on send and receive
    int wake[2] = {-1, -1};   // pipe readable while input waits, for poll()
};
extern kit_capture kit_test;

// Counts the kit as started: capture line, baud 38400, the game's colour names, "`" and "@",
// the single-line box, the attribute sent -1, no inactivity limit, a blank local screen.
void kit_test_begin(kit_test_mode mode);
// Restores an empty line and closes the capture's descriptors.
void kit_test_end(void);
// Queues bytes as if the caller had typed them.
void kit_test_input(const std::string& bytes);
// Forgets what was sent so far (the caller's screen is kept).
void kit_test_clear_sent(void);
// What was sent, how many blocks, and what the caller's terminal shows, once the output the kit
// still gathers has gone out.
const std::string& kit_sent(void);
int kit_sends(void);
const dk_screen& kit_caller(void);
