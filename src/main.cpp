#include "vorda/app/run.h"

int main() { vorda::app::run(); }
