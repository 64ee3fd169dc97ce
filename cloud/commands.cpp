// File manager commands of the folder page.
#include "cloud/webunit.h"
