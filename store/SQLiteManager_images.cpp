#include "store/SQLiteManager.h"

// Image-preview cache.

void SQLiteManager::removeOldImageCache()
{
    // The monthly expiry of previews is added with the image cache.
}
