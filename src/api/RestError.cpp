#include "api/RestError.h"
