/*
 * Program entry: hands control to run(), which is declared never to return.
 */
#include "lib/run.hpp"

int main() {
  marvoquelin::run();
}
