#include "app/monitor.h"

int main() {
    return monitor_main();
}
