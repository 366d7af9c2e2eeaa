// Test plug-in "Fixed": every cycle takes about 100 ms and yields the value
// 42.5. With the words "record FILE" it writes the words it was given to
// FILE (once), so a test can see what reached executeTest; with the words
// "hold SECONDS" every cycle takes that long, like a long measurement.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Norv_collab_test_c.h"
#include "TESSRAnet_datapack_c.h"
#include "TESSRAnet_socketbase_c.h"

namespace {

constexpr int kRecordSize = 20;

class FixedTest : public Norv_collab_test_c {
 public:
  void executeTest(int argc, char** argv) override {
    if (!recorded && argc >= 2 && std::strcmp(argv[0], "record") == 0) {
      recorded = true;
      if (FILE* f = std::fopen(argv[1], "w")) {
        for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
        std::fclose(f);
      }
    }
    if (argc >= 2 && std::strcmp(argv[0], "hold") == 0)
      sleep(static_cast<unsigned>(std::atoi(argv[1])));
    else
      usleep(100 * 1000);
  }
  void packTestResults(char*& buffer, int& size) override {
    size = kRecordSize;
    buffer = new char[kRecordSize];
    TESSRAnet_datapack_c p;
    p.initPack(buffer, kRecordSize);
    p.packInt(TEST_RESULTS);
    p.packDouble(42.5);
    p.packDouble(TESSRAnet_socketbase_c::getTimeInSecs());
  }
  void logCallback(Norv_collab_test_c* test, void* userData) override {
    if (lastMessageSize < kRecordSize) return;
    TESSRAnet_datapack_c p;
    p.initUnpack(static_cast<const char*>(userData), lastMessageSize);
    int code = 0;
    double t = 0;
    p.unpackInt(&code);
    p.unpackDouble(&value);
    p.unpackDouble(&t);
    FixedTest* self = static_cast<FixedTest*>(test);
    if (self->startTimeStamp == 0) {
      self->startTimeStamp = t;
      self->logTime = 0;
    } else {
      self->logTime = t - self->startTimeStamp;
    }
  }
  void getNewPoint(double& x, double& y) override {
    x = logTime;
    y = value;
  }
  double getStartTime() override { return startTimeStamp; }

 private:
  bool recorded = false;
  double value = 0;
};

}  // namespace

extern "C" Norv_collab_test_c* create_Fixed() { return new FixedTest(); }
