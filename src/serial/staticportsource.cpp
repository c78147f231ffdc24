#include "staticportsource.h"
