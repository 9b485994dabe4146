#include "tools/cryptosvc_commands.h"
