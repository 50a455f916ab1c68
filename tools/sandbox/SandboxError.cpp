#include "sandbox/SandboxError.h"
