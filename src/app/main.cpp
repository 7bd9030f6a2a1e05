#include "app/monitor.h"

namespace {

// The program's one record, for the life of the process: the stop handler reaches it to the
// last instruction.
Program program;

} // namespace

int main() {
    return monitor_main(&program);
}
