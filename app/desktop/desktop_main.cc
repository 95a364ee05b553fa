// tessory: the desktop program.
#include <QApplication>

#include "app/desktop/program.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  return tessory::desktop::RunProgram();
}
