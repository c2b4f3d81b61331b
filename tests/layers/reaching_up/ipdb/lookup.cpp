#include "ipdb/lookup.h"

#include "app/layout.h"
