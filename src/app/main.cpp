/*
 * Hands the command line to runConverter and returns its exit status.
 */
#include "app/converter.h"

int main(int argc, char** argv) {
  return songconv::runConverter(argc, argv);
}
