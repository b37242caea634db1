// Stored forms of the material sources: the class registration. Each source class declares its stored values in its
// DefineProperties (material_stored.cpp).
#pragma once

// Puts every material source class into the stored-form class registry under its class name (once; later calls do
// nothing), and installs the meshes' material step (InstallMeshMaterialFactory). The sources run it when they are
// made, so a program that made one can store it and read it back.
void RegisterMaterialClasses();
