// Type codes of tree fields and of numeric values (KovUtil/MWireTypes.h).
#include "KovUtil/MWireTypes.h"
