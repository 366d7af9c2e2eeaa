// benchpanel: one bandwidth-test window, opened as its owner. Takes no
// arguments (other words are ignored); its window learns everything else
// through the per-host store.
#include "Norv_activeTestUI_c.h"
#include "Norv_programOptions.h"

namespace {

const char kUsage[] =
    "Usage: benchpanel\n"
    "  Opens one bandwidth-test window as its owner. Needs the per-host\n"
    "  key/value server of this host (keyhub on port 13727).\n"
    "  --help  this text\n";

}  // namespace

int main(int argc, char** argv) {
  const int answered = norvAnswerOptions(argc, argv, "benchpanel", kUsage);
  if (answered != NORV_GO_ON) return answered;
  Norv_activeTestUI_c window(Norv_sharedInterface_c::IN_CONTROL);
  window.drawAndManage();
  return 0;
}
