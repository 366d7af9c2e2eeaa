// benchpanel: one bandwidth-test window, opened as its owner. Takes no
// arguments; its window learns everything else through the per-host store.
#include "Norv_activeTestUI_c.h"

int main() {
  Norv_activeTestUI_c window(Norv_sharedInterface_c::IN_CONTROL);
  window.drawAndManage();
  return 0;
}
