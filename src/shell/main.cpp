// The program's entry: reads the command line and dispatches to maintenance, the sysop editor
// or play. (The game arrives with its own change; until then this says so plainly.)
#include <cstdio>

int main(int, char**)
{
    std::fputs("tumbleweed: the game is not built yet.\n", stdout);
    return 1;
}
