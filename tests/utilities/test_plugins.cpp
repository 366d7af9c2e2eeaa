// A test plug-in: its factory returns a marker object, or null.
class Norv_collab_test_c;

#ifndef RETURN_NULL
namespace {
int marker;
}
#endif

extern "C" Norv_collab_test_c* FACTORY() {
#ifdef RETURN_NULL
    return nullptr;
#else
    return reinterpret_cast<Norv_collab_test_c*>(&marker);
#endif
}
