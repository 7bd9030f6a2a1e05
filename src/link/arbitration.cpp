#include "link/arbitration.h"

ViewState view_state;
void view_poll_shared() {}
void view_arbitrate(int32_t) {}
