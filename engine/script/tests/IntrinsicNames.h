// A script function that lists the interpreter's intrinsic names, one a
// line: "NAME function", "NAME integer VALUE" or "NAME variable". The same
// text runs in the interpreter the engine starts and in the whole library.
#pragma once

namespace slangtest {

constexpr const char* k_szIntrinsicNames = R"(
define intrinsic_names()
{
   variable out = "", name, kind, value;
   foreach name (_apropos("Global", "", 0xF))
     {
        kind = is_defined(name);
        if (kind == 1)
          out += name + " function\n";
        else if (kind == -1)
          {
             value = @__get_reference(name);
             if (typeof(value) == Integer_Type)
               out += sprintf("%s integer %d\n", name, value);
             else
               out += name + " variable\n";
          }
     }
   return out;
}
)";

}  // namespace slangtest
