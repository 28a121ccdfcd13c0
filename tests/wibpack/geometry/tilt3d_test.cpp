/*
 * Tests the tilt3d conversions between three tilt angles and a 3x3 rotation matrix. tilt3d_matrix
 * builds the matrix, and tilt3d_angles finds the angles again, rewriting the matrix it is given,
 * which is why the tests pass it copies. Round trips go angles to matrix to angles to matrix. At
 * the poles, where the tilt is 0 or pi, the expected angles are fixed ones rather than the input.
 * Failures are checked by return value, stderr text and the default angles left in the output, and
 * rot3d gives random rotations and a stricter rotation check for comparison.
 */
#include "wibpack/tilt3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "testutil.h"
#include "wibpack/rot3d.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Compares element by element and names the failing index; a tolerance of 0 demands exact
// equality, as Identity does.
void ExpectMatrixNear(const double A[3][3], const double B[3][3], double tol) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(A[i][j], B[i][j], tol) << i << "," << j;
}

// tilt3d_angles rewrites the matrix it reads, so tests hand it a copy and keep the original for
// comparison.
void Copy(const double A[3][3], double B[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) B[i][j] = A[i][j];
}

TEST(Tilt3d, Version) { EXPECT_STREQ(tilt3d_version(), "tilt3d : Orrin V1.11 2011-06-16"); }

TEST(Tilt3d, Identity) {
  // An axis of -pi/2 with no tilt and no turn gives exactly the identity, and these are the angles
  // tilt3d_angles returns for it, so both are compared exactly.
  const double none[3] = {-kPi / 2, 0, 0};
  double R[3][3], tilt[3];
  ASSERT_EQ(tilt3d_matrix(none, R), 0);
  const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ExpectMatrixNear(R, I, 0);
  ASSERT_EQ(tilt3d_angles(tilt, R), 0);
  EXPECT_EQ(tilt[0], -kPi / 2);
  EXPECT_EQ(tilt[1], 0.0);
  EXPECT_EQ(tilt[2], 0.0);
}

TEST(Tilt3d, AnglesOfMatrices) {
  struct Case {
    const char* what;
    double in[3], out[3];
  } cases[] = {
      {"general", {0.4, 0.3, -0.7}, {0.4, 0.3, -0.7}},
      {"axis and turn at the ends", {kPi, 1.0, -3.0}, {kPi, 1.0, -3.0}},
      {"negative tilt turns the axis", {0.4, -0.3, -0.7}, {0.4 - kPi, 0.3, -0.7}},
      {"no tilt: only the turn", {1.2, 0, 0.5}, {-kPi / 2, 0, 0.5}},
      {"tilt by pi", {0.2, kPi, 0.0}, {0.2, kPi, 0.0}},
      {"tilt by pi, turned", {0.2, kPi, 0.5}, {0.45, kPi, 0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    double R[3][3], copy[3][3], tilt[3], back[3][3];
    ASSERT_EQ(tilt3d_matrix(c.in, R), 0);
    // A matrix built by tilt3d_matrix must pass the tilt check (0 means it is a rotation).
    EXPECT_EQ(tilt3d_isnottilt(R), 0);
    Copy(R, copy);
    ASSERT_EQ(tilt3d_angles(tilt, copy), 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(tilt[k], c.out[k], 1e-9) << k;
    // Even where the angles found differ from the input, they must rebuild the same matrix.
    tilt3d_matrix(tilt, back);
    ExpectMatrixNear(back, R, 1e-13);
  }
}

TEST(Tilt3d, TiltMovesTheNormal) {
  // tilt1 = 0: the normal turns in the plane of axes 1 and 3; tilt1 =
  // -pi/2: in the plane of axes 2 and 3.
  const double t[3] = {0, 0.25, 0}, u[3] = {-kPi / 2, 0.25, 0};
  double R[3][3], inv[3][3];
  tilt3d_matrix(u, R);
  // The third column is where the normal goes: (0, sin, cos) for axis -pi/2, (-sin, 0, cos) for
  // axis 0.
  EXPECT_NEAR(R[2][2], std::cos(0.25), 1e-15);
  EXPECT_NEAR(R[0][2], 0.0, 1e-15);
  EXPECT_NEAR(R[1][2], std::sin(0.25), 1e-15);
  tilt3d_matrix(t, R);
  EXPECT_NEAR(R[2][2], std::cos(0.25), 1e-15);
  EXPECT_NEAR(R[0][2], -std::sin(0.25), 1e-15);
  EXPECT_NEAR(R[1][2], 0.0, 1e-15);
  // The inverse is the exact transpose, so equality is checked without tolerance.
  tilt3d_inverse_matrix(t, inv);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(inv[i][j], R[j][i]);
}

TEST(Tilt3d, ScaledMatrixIsNormalised) {
  const double in[3] = {0.4, 0.3, -0.7};
  double R[3][3], scaled[3][3], tilt[3];
  tilt3d_matrix(in, R);
  Copy(R, scaled);
  // Scaling every element by 2 multiplies the determinant by 2^3 = 8.
  EXPECT_EQ(tilt3d_mat_scale(scaled, 2.0), 0);
  EXPECT_NEAR(tilt3d_determinante(scaled), 8.0, 1e-12);
  // A scaled matrix fails the tilt check (1), yet tilt3d_angles still accepts it and scales the
  // copy back to R.
  EXPECT_EQ(tilt3d_isnottilt(scaled), 1);
  ASSERT_EQ(tilt3d_angles(tilt, scaled), 0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(tilt[k], in[k], 1e-12);
  ExpectMatrixNear(scaled, R, 1e-15);
}

TEST(Tilt3d, NotARotation) {
  struct Case {
    double R[3][3];
    const char* message;
  } cases[] = {
      {{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, "ERROR: tilt3d_angles: Det(R) = -1 is not positive\n"},
      {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, "ERROR: tilt3d_angles: Det(R) = 0 is not positive\n"},
      {{{1, 0, 0}, {0, 4, 0}, {0, 0, 0.25}}, "ERROR: tilt3d_angles: R is not a rotation matrix\n"},
  };
  for (const auto& c : cases) {
    // The 5s show that on failure the output is overwritten with the defaults -pi/2, 0, 0.
    double R[3][3], tilt[3] = {5, 5, 5};
    Copy(c.R, R);
    testutil::Capture err(stderr);
    EXPECT_EQ(tilt3d_angles(tilt, R), -1);
    EXPECT_EQ(err.Text(), c.message);
    EXPECT_EQ(tilt[0], -kPi / 2);
    EXPECT_EQ(tilt[1], 0.0);
    EXPECT_EQ(tilt[2], 0.0);
  }
  // A matrix within 1e-8 of a rotation is one for tilt3d, not for rot3d.
  const double near[3][3] = {{1 + 1e-9, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_EQ(tilt3d_isnottilt(near), 0);
  EXPECT_EQ(rot3d_isnotrot(near), 1);
}

TEST(Tilt3d, MatrixHelpers) {
  double A[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
  // 1*(50-48) - 2*(40-42) + 3*(32-35) = 2 + 4 - 9 = -3.
  EXPECT_DOUBLE_EQ(tilt3d_determinante(A), -3.0);
  EXPECT_EQ(tilt3d_mat_transpose(A), 0);
  EXPECT_EQ(A[0][2], 7.0);
  EXPECT_EQ(A[2][0], 3.0);
  // Scaling after the in-place transpose: A[1][1] = 5 * 3 = 15.
  EXPECT_EQ(tilt3d_mat_scale(A, 3.0), 0);
  EXPECT_EQ(A[1][1], 15.0);
}

TEST(Tilt3d, NullPointers) {
  double R[3][3] = {}, tilt[3] = {};
  struct Case {
    // A double result lets int-returning functions and tilt3d_determinante, which gives 0 on null,
    // share one table.
    std::function<double()> call;
    double result;
    const char* message;
  } cases[] = {
      {[&] { return tilt3d_matrix(nullptr, R); }, -1, "ERROR: tilt3d_matrix: NULL pointer\n"},
      {[&] { return tilt3d_inverse_matrix(tilt, nullptr); }, -1,
       "ERROR: tilt3d_matrix: NULL pointer\n"},
      {[&] { return tilt3d_angles(tilt, nullptr); }, -1, "ERROR: tilt3d_angles: NULL pointer\n"},
      {[&] { return tilt3d_determinante(nullptr); }, 0,
       "ERROR: tilt3d_determinante: NULL pointer\n"},
      {[&] { return tilt3d_isnottilt(nullptr); }, -1,
       "ERROR:  tilt3d_isnottilt: NULL pointer\n"},
      {[&] { return tilt3d_mat_scale(nullptr, 2); }, -1,
       "ERROR: tilt3d_mat_scale: NULL pointer\n"},
      {[&] { return tilt3d_mat_transpose(nullptr); }, -1,
       "ERROR: tilt3d_mat_transpose: NULL pointer\n"},
  };
  for (const auto& c : cases) {
    testutil::Capture err(stderr);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(err.Text(), c.message);
  }
}

// Matrices of random rotation angles and of random tilt angles, also on
// and near the poles (no tilt, tilt by pi): the tilt angles found give the
// matrix back, to rounding away from the poles and to within twice the
// distance from the pole (at most 2 tilt3d_eps) where that is taken as one.
// Between the poles the angles themselves come back.
TEST(Tilt3d, AnglesReproduceRandomMatrices) {
  // A fixed seed keeps the 3000 rounds the same on every run.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> angle(-kPi, kPi), tilt2(0.0, kPi),
      exponent(-16, -2);
  for (int round = 0; round < 3000; ++round) {
    double R[3][3], in[3] = {angle(rng), tilt2(rng), angle(rng)};
    // Rounds with remainder 0 use rot3d rotations, remainder 1 general tilt angles, remainder 2
    // poles: e.g. round 5 gives off 0 and tilt exactly 0, round 2 gives tilt pi minus 10^e with e
    // in [-16, -2].
    const bool general = round % 3 == 1;
    if (round % 3 == 0) {
      rot3d_matrix(in, R);
    } else {
      if (!general) {
        const double off = round % 4 < 2 ? 0.0 : std::pow(10.0, exponent(rng));
        in[1] = round % 2 ? off : kPi - off;
      }
      tilt3d_matrix(in, R);
    }
    double copy[3][3], tilt[3], back[3][3];
    Copy(R, copy);
    SCOPED_TRACE(round);
    ASSERT_EQ(tilt3d_angles(tilt, copy), 0);
    // Axis and turn come back in (-pi, pi], the tilt in [0, pi].
    EXPECT_GT(tilt[0], -kPi);
    EXPECT_LE(tilt[0], kPi);
    EXPECT_GE(tilt[1], 0.0);
    EXPECT_LE(tilt[1], kPi);
    EXPECT_GT(tilt[2], -kPi);
    EXPECT_LE(tilt[2], kPi);
    tilt3d_matrix(tilt, back);
    // Near a pole the normal's first two components are tiny; within tilt3d_eps the matrix counts
    // as a pole and is rebuilt only to about twice that.
    const bool pole = std::hypot(R[0][2], R[1][2]) <= tilt3d_eps;
    ExpectMatrixNear(back, R, pole ? 2.1 * tilt3d_eps : 1e-13);
    // Angles are compared only away from the poles, modulo 2pi, since std::remainder maps the
    // difference into [-pi, pi].
    if (general && in[1] > 1e-6 && in[1] < kPi - 1e-6) {
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(std::remainder(tilt[k] - in[k], 2 * kPi), 0.0, 1e-9) << k;
    }
  }
}

}  // namespace
