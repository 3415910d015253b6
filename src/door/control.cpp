// The door kit's control record: the one instance the game and the kit share.
#include "door/door.h"

dk_control_t dk_control;
