#include "app/keys_step.h"

ExitGesture exit_gesture;
void keys_step() {}
