// ztdmmap.h: the device manager library's ordered map (header only, both
// builds): the core library's red-black tree templates under the twin's
// names. Templates hold no state outside their objects, so sharing the
// code shares nothing at run time.
//
// Threads: none; the owner guards every access.
#ifndef ZTDMMAP_H
#define ZTDMMAP_H

#include <ztmap.h>

template <class K, class V>
using ZtDMBinaryTree = BinaryTree<K, V>;
template <class K, class V>
using ZtDMRedBlackTree = RedBlackTree<K, V>;
template <class K, class V>
using ZtDMMap = ZtMap<K, V>;

#endif  // ZTDMMAP_H
