// Keeps the library non-empty until its first view arrives.
namespace tarvo {}
