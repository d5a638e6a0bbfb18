/*
 * Hands control to process_main and returns its result as exit code.
 */
#include "vortiq/app/app.hpp"

int main() {
  return vortiq::app::process_main();
}
