#include "data/MData.h"

const char* const MData::s_pcClassName = "MData";
