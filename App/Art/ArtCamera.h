// The one camera that both printer pictures see the printer through (the status picture and the turn
// guide), and each picture's own projection of it onto its drawing space.
//
// Model space: x across the printer, y from the front (negative) to the back, z upwards; a sheet is 210
// units wide. The camera stands in front, to the right and above; its three unit axes map model
// directions to the screen's right, up and the viewing direction.
#pragma once

namespace vantrel {

struct Vec3 {
    double x = 0;
    double y = 0;
    double z = 0;

    friend Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vec3 operator*(double k, Vec3 a) { return {k * a.x, k * a.y, k * a.z}; }
    friend double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    friend bool operator==(const Vec3&, const Vec3&) = default;
};

// A point of a picture's drawing space (x to the right, y downwards).
struct ArtPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const ArtPoint&, const ArtPoint&) = default;
};

namespace ArtCamera {

inline constexpr Vec3 eye{820, -1050, 560};
inline constexpr Vec3 right{0.864066, 0.503378, 0};
inline constexpr Vec3 up{-0.155594, 0.267083, 0.95103};
inline constexpr Vec3 forward{-0.478727, 0.821753, -0.3091};

// Distance along the viewing direction: larger for points farther from the camera.
inline double depth(Vec3 q) {
    return dot(forward, q - eye);
}

} // namespace ArtCamera

// A perspective projection of the shared camera with a picture's own scale and centre.
struct Projection {
    double scale = 1;
    double cx = 0;
    double cy = 0;

    ArtPoint see(Vec3 q) const {
        const Vec3 d = q - ArtCamera::eye;
        const double f = dot(ArtCamera::forward, d);
        return {scale * dot(ArtCamera::right, d) / f + cx, -scale * dot(ArtCamera::up, d) / f + cy};
    }
};

// The status picture's drawing space is 280 × 160, the turn guide's 460 × 330.
inline constexpr Projection heroProjection{578.434865, 130.162802, 60.518081};
inline constexpr Projection duplexProjection{816.147823, 200.120118, 152.100854};

} // namespace vantrel
