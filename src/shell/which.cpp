// The one-function module that fixes this build's game variant: 5, Tumbleweed Trail.
#include "share/share.h"
#include "shell/shell.h"

// whgame: sets game.variant, the variant id, to this build's variant.
void whgame(void)
{
    game.variant = 5;
}
