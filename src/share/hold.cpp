// One player on one node: the door holds a lock for the player it plays, taken on the players
// table's file and ending with the door's process, so that a second node entering as the same
// player is turned away instead of both writing the record and the last writer's score winning.
#include "share/share.h"

#include "door/door.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <string>

namespace {

// The locks lie far beyond anything the table engine or another xBase program locks (they stay
// below 4 GB): record r owns 32768 bytes from kBase + r * 32768, one for each node number, so a
// lock found there tells which node holds the player. The gate byte below kBase makes the look
// and the take one step for every node.
constexpr off_t kBase = off_t(1) << 40;
constexpr off_t kSlot = 32768;

// Held for the life of the process: closing it would end the lock.
int hold_fd = -1;
off_t held = -1;   // the byte this door holds, -1 for none

bool lock(int fd, short type, off_t start, off_t len, bool wait)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// players.dbf in the current directory, its name in any letter case.
std::string players_file(void)
{
    if (access("players.dbf", F_OK) == 0)
        return "players.dbf";
    std::string found;
    if (DIR* d = opendir(".")) {
        while (dirent* e = readdir(d))
            if (strcasecmp(e->d_name, "players.dbf") == 0) {
                found = e->d_name;
                break;
            }
        closedir(d);
    }
    return found;
}

}  // namespace

int16_t wql_hold_player(long recno, int16_t node, int16_t* holder)
{
    *holder = -1;
    if (recno < 1)
        return 1;
    if (hold_fd < 0) {
        const std::string path = players_file();
        // Nothing is written through it: it is the file the engine opened, a link followed alike.
        hold_fd = path.empty() ? -1 : open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (hold_fd < 0) {
            // The table itself opened, so this is rare (a file open for reading only): play goes
            // on unguarded rather than turning every caller away.
            dk_local_message("The players table cannot be locked for this caller: another node may play the same player.\n");
            return 1;
        }
    }
    const int16_t mine = node < 0 ? 0 : node;
    const off_t slot = kBase + off_t(recno) * kSlot;
    if (!lock(hold_fd, F_WRLCK, kBase - 1, 1, true))
        return 1;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = slot;
    fl.l_len = kSlot;
    int16_t result = 1;
    if (fcntl(hold_fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) {
        *holder = static_cast<int16_t>(fl.l_start - slot);
        result = 0;
    } else if (!lock(hold_fd, F_WRLCK, slot + mine, 1, false)) {
        *holder = mine;
        result = 0;
    } else {
        // A player looked up again after the table was packed has another record number.
        if (held >= 0 && held != slot + mine)
            lock(hold_fd, F_UNLCK, held, 1, false);
        held = slot + mine;
    }
    lock(hold_fd, F_UNLCK, kBase - 1, 1, false);
    return result;
}
