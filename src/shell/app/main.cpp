#include "app/desktop_app.hpp"
#include "core/translation.hpp"

int main(int argc, char** argv) {
  // The user's language before anything shows a text.
  veskari::use_translations();
  return veskari::shell::run(argc, argv);
}
