// Subscribes to a subject on the bus and prints every message that arrives.
#include "tools/YxListener.h"

int main(int argc, char** argv) { return yxlisten::run(argc, argv); }
