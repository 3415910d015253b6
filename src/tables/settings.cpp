// The table engine's settings record.
#include "tables/tables.h"

tb_settings tb_lib;
