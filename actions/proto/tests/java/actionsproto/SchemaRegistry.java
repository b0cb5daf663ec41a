package actionsproto;

import com.google.protobuf.ExtensionRegistry;
import java.io.IOException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.Enumeration;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import nativetest.Expect;

/** The extension registry of every schema file whose Java class the given jar holds. */
public final class SchemaRegistry {
  public static ExtensionRegistry of(String jarPath) throws IOException, ReflectiveOperationException {
    ExtensionRegistry result = ExtensionRegistry.newInstance();
    int files = 0;
    try (JarFile jar = new JarFile(jarPath)) {
      for (Enumeration<JarEntry> e = jar.entries(); e.hasMoreElements(); ) {
        String entry = e.nextElement().getName();
        if (!entry.endsWith(".class") || entry.contains("$")) continue;
        Class<?> type = Class.forName(entry.substring(0, entry.length() - 6).replace('/', '.'));
        Method register;
        try {
          register = type.getMethod("registerAllExtensions", ExtensionRegistry.class);
        } catch (NoSuchMethodException notAFile) {
          continue;
        }
        if (!Modifier.isStatic(register.getModifiers())) continue;
        register.invoke(null, result);
        ++files;
      }
    }
    Expect.isTrue(files > 100, "schema classes found: " + files);
    return result;
  }

  private SchemaRegistry() {}
}
