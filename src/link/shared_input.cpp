#include "link/shared_input.h"

SharedInputState shared_input;
int pel_ctrl_open(PelCtrl*, int) { return -1; }
int pel_ctrl_poll(PelCtrl*) { return 0; }
int shared_input_open(SharedInputState*) { return -1; }
int shared_input_poll(SharedInputState*) { return 0; }
