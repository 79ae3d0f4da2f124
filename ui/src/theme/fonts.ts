// The themes' web fonts, shipped with the interface so every theme looks right with no
// internet at the venue. Latin subsets only, in the weights the themes use.
import "@fontsource/orbitron/latin-500.css";
import "@fontsource/orbitron/latin-700.css";
import "@fontsource/orbitron/latin-900.css";
import "@fontsource/share-tech-mono/latin-400.css";
import "@fontsource/press-start-2p/latin-400.css";
import "@fontsource/playfair-display/latin-500.css";
import "@fontsource/playfair-display/latin-700.css";
import "@fontsource/josefin-sans/latin-400.css";
import "@fontsource/josefin-sans/latin-600.css";
import "@fontsource/cinzel/latin-500.css";
import "@fontsource/cinzel/latin-700.css";
import "@fontsource/antonio/latin-400.css";
import "@fontsource/antonio/latin-600.css";
