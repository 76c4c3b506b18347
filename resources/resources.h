#pragma once

// Makes the built-in resources (":/icc", ":/logo", ":/svg", ":/EULA.txt") available.
// Safe to call more than once and from any thread.
void ombrelixInitResources();
