// A shared library that loads but exports none of a plug-in's entry points.
extern "C" __attribute__((visibility("default"))) int notAPluginAnswer()
{
    return 42;
}
