#include "app/desktop_app.hpp"

int main(int argc, char** argv) { return veskari::shell::run(argc, argv); }
