/*
 * Holds two doubles; assignment goes through set and returns the same object, so calls chain. An
 * index must be 0 or 1.
 */
#include "vec2.h"

CVec2::CVec2() : m_v{0.0, 0.0} {}

CVec2::CVec2(const CVec2& other) : m_v{other.m_v[0], other.m_v[1]} {}

CVec2::CVec2(double x, double y) : m_v{x, y} {}

CVec2::~CVec2() = default;

double& CVec2::operator[](int i) { return m_v[i]; }

CVec2& CVec2::operator=(const CVec2& other) { return set(other.m_v[0], other.m_v[1]); }

CVec2& CVec2::set(double x, double y) {
  m_v[0] = x;
  m_v[1] = y;
  return *this;
}
