// The one-function module that fixes this build's game variant: 5, Tumbleweed Trail.
#include "share/share.h"
#include "shell/shell.h"

// whgame: sets gamenum, the variant id, to this build's variant.
void whgame(void)
{
    gamenum = 5;
}
