#ifndef NORV_VEC2_H
#define NORV_VEC2_H

// A pair of doubles: a point (x, y) or an event (t, 0) of the graph.
class CVec2 {
 public:
  CVec2();
  CVec2(const CVec2& other);
  CVec2(double x, double y);
  ~CVec2();

  // Element 0 is x, element 1 is y; no other index is valid.
  double& operator[](int i);
  CVec2& operator=(const CVec2& other);
  CVec2& set(double x, double y);

 private:
  double m_v[2];
};

#endif
