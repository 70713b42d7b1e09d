/*
 * Hands control to run, whose result becomes the exit status.
 */
#include "vorda/app/run.h"

int main() { return vorda::app::run(); }
