#include "pkcs7/signed_data.h"
