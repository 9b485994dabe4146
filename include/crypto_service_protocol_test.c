#include "include/crypto_service_protocol.h"
