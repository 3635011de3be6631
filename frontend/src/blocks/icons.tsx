// The icon names a design may use, each the line icon of the same name.
import {
  Anchor, ArrowRight, ArrowUpRight, Award, Axe, BadgeCheck, Bell, Bolt, Book, BookOpen, Bookmark, Bot,
  Calendar, CalendarClock, Castle, ChevronRight, CircleQuestionMark, Clock, Cloud, Coins, Compass,
  Construction, Crosshair, Crown, Diamond, Dice5, Download, Droplet, Eye, Feather, FileText, Film, Flag,
  Flame, FlaskConical, FolderOpen, Gamepad2, Gem, Gift, Globe, Hammer, Handshake, Headphones, Heart,
  HeartHandshake, Hexagon, Hourglass, House, Image, Info, Key, Landmark, Leaf, LifeBuoy, Link, Lock,
  Mail, Map, MapPin, Medal, MessageCircle, MessagesSquare, Moon, Mountain, Music, Newspaper, Package,
  Phone, Play, Radio, Rocket, Scroll, Send, Settings, Shield, ShieldCheck, Shirt, ShoppingCart, Skull,
  Sparkles, Star, Store, Sun, Sword, Swords, Target, Tent, Ticket, Timer, Trees, Trophy, Tv, Users,
  Video, Wallet, Wand, WandSparkles, Wifi, Zap, type LucideIcon,
} from "lucide-react";

export const ICONS: Record<string, LucideIcon> = {
  Sword, Swords, Axe, Shield, ShieldCheck, Crown, Castle, Skull, Flame, Zap, Bolt, Sparkles, Wand,
  WandSparkles, Gem, Diamond, Hexagon, Shirt, Star, Trophy, Medal, Award, BadgeCheck, Target, Crosshair,
  Dice5, Gamepad2, FlaskConical, Scroll, Book, BookOpen, Feather, Key, Lock, Coins, Wallet, Gift,
  ShoppingCart, Store, Ticket, Package, Map, MapPin, Compass, Mountain, Trees, Leaf, Tent, Anchor,
  Landmark, Sun, Moon, Cloud, Droplet, Users, Heart, HeartHandshake, Handshake, MessageCircle,
  MessagesSquare, Send, Mail, Phone, Bell, Tv, Video, Radio, Headphones, Music, Film, Image, Globe, Link,
  ArrowUpRight, ArrowRight, ChevronRight, Play, Download, FolderOpen, Settings, Hammer, Construction,
  Rocket, Bot, Info, CircleQuestionMark, LifeBuoy, Eye, Calendar, CalendarClock, Clock, Timer,
  Hourglass, Newspaper, FileText, Bookmark, Flag, House, Wifi,
};

export function hasIcon(name: unknown): name is string {
  return typeof name === "string" && Object.prototype.hasOwnProperty.call(ICONS, name);
}

/** A named icon; a name outside the list draws nothing. */
export function NamedIcon({ name, size = 18, stroke = 1.6 }: { name: unknown; size?: number | string; stroke?: number }) {
  if (!hasIcon(name)) return null;
  const I = ICONS[name]!;
  return <I size={size} strokeWidth={stroke} aria-hidden="true" />;
}
