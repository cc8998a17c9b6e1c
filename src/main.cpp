#include "pemra.h"

int main(int argc, char** argv) { return pemra::run(argc, argv); }
