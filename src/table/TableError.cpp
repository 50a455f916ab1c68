#include "table/TableError.h"
