// tessory: the desktop program.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app/desktop/program.h"
#include "app/desktop/skin.h"

int main(int argc, char** argv) {
  // Answered before Qt looks for a display: packaging and scripts ask it
  // where there is none.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tessory %s\n", tessory::desktop::kVersionText);
      return 0;
    }
  }
  QApplication application(argc, argv);
  return tessory::desktop::RunProgram();
}
