// The dustpail program.
#include "app/host/host.h"

int main(int argc, char** argv) { return dustpail::host::run(argc, argv); }
